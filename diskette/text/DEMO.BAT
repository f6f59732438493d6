@ECHO OFF
REM Starts Solvane Studio with the demo images
CD \SOLVANE\DEMO
..\SOLVANE IMAGE1.TIF IMAGE2.TIF IMAGE3.TIF
