@ECHO OFF
REM Starts the guided tour of the demo
..\SOLVANE /TOUR SVTOUR.DAT
