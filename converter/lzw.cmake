# The LZW codec and its far-memory layer (lzw, rw_emm): lzw.h is its contract,
# lzw_internal.h the state and steps the two codecs share.
add_library(sv_lzw STATIC
  ${CMAKE_CURRENT_LIST_DIR}/lzw.cc
  ${CMAKE_CURRENT_LIST_DIR}/lzw_encode.cc
  ${CMAKE_CURRENT_LIST_DIR}/lzw_encode_lanes.cc
  ${CMAKE_CURRENT_LIST_DIR}/lzw_decode.cc
  ${CMAKE_CURRENT_LIST_DIR}/rw_emm.cc)
target_include_directories(sv_lzw PUBLIC ${CMAKE_SOURCE_DIR})

sv_gtest(lzw_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/lzw_test.cc LIBS sv_lzw)
sv_gtest(rw_emm_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/rw_emm_test.cc LIBS sv_lzw)
