# qeflzw: the directory reader and writer (sv_tiffdir), the conversion driver
# (sv_qeflzw, with the old-style LZW decoder and the program's files), and
# the program, which links the LZW codec (sv_lzw).
set(qdir "${CMAKE_CURRENT_LIST_DIR}")

add_library(sv_tiffdir STATIC
  ${qdir}/tiff_format.cc ${qdir}/tiff_reader.cc ${qdir}/tiff_writer.cc
  ${qdir}/predictor.cc)
sv_gtest(tiff_dir_test SOURCES ${qdir}/tiff_dir_test.cc LIBS sv_tiffdir)

add_library(sv_qeflzw STATIC ${qdir}/qeflzw.cc ${qdir}/tiff_image.cc ${qdir}/strip_io.cc
  ${qdir}/lzw_compat.cc ${qdir}/qeflzw_run.cc ${qdir}/output_file.cc)
target_link_libraries(sv_qeflzw PUBLIC sv_tiffdir sv_lzw)
target_link_libraries(sv_qeflzw PUBLIC sv_replace_file)
sv_program(qeflzw SOURCES ${qdir}/qeflzw_main.cc LIBS sv_qeflzw)
sv_gtest(qeflzw_test SOURCES ${qdir}/qeflzw_test.cc LIBS sv_qeflzw)
sv_gtest(strip_io_test SOURCES ${qdir}/strip_io_test.cc LIBS sv_qeflzw)
sv_gtest(output_file_test SOURCES ${qdir}/output_file_test.cc LIBS sv_qeflzw)
sv_gtest(lzw_compat_test SOURCES ${qdir}/lzw_compat_test.cc LIBS sv_qeflzw)

# The pipeline that codes strips on worker threads (chunk_pipeline), part of
# the driver.
find_package(Threads REQUIRED)
target_sources(sv_qeflzw PRIVATE ${qdir}/chunk_pipeline.cc)
target_link_libraries(sv_qeflzw PUBLIC Threads::Threads)
sv_gtest(chunk_pipeline_test SOURCES ${qdir}/chunk_pipeline_test.cc LIBS sv_qeflzw)
sv_gtest(qeflzw_threads_test SOURCES ${qdir}/qeflzw_threads_test.cc LIBS sv_qeflzw)
