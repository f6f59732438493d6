# qeflzw: the directory reader and writer (sv_tiffdir), the conversion driver
# (sv_qeflzw), and the program, which links the LZW codec (sv_lzw).
set(qdir "${CMAKE_CURRENT_LIST_DIR}")

add_library(sv_tiffdir STATIC
  ${qdir}/tiff_format.cc ${qdir}/tiff_reader.cc ${qdir}/tiff_writer.cc
  ${qdir}/predictor.cc)

# The driver leaves the codec to whoever links it: the program and the fuzzer
# take sv_lzw, the driver's tests the stand-in while sv_lzw is not built.
add_library(sv_qeflzw STATIC ${qdir}/qeflzw.cc)
target_link_libraries(sv_qeflzw PUBLIC sv_tiffdir)

if(TARGET sv_lzw)
  set(SV_QEFLZW_CODEC sv_lzw)
else()
  add_library(sv_qeflzw_codec_double STATIC ${qdir}/qeflzw_codec_double.cc)
  set(SV_QEFLZW_CODEC sv_qeflzw_codec_double)
endif()
set(SV_QEFLZW_CODEC ${SV_QEFLZW_CODEC} CACHE INTERNAL "codec the converter's tests link")

if(TARGET sv_lzw)
  sv_program(qeflzw SOURCES ${qdir}/qeflzw_main.cc LIBS sv_qeflzw sv_lzw)
endif()

sv_gtest(tiff_dir_test SOURCES ${qdir}/tiff_dir_test.cc LIBS sv_tiffdir)
sv_gtest(qeflzw_test SOURCES ${qdir}/qeflzw_test.cc LIBS sv_qeflzw ${SV_QEFLZW_CODEC})
