# libtiff (pkg-config libtiff-4) and the in-memory TIFF helper on top of
# it, shared by the LZW interoperability tests and the benchmark. Defines
# the target sv_lzw_tiff_peer when libtiff is there.
if(NOT TARGET sv_lzw_tiff_peer)
  find_package(PkgConfig QUIET)
  if(PkgConfig_FOUND)
    pkg_check_modules(SV_LZW_TIFF QUIET IMPORTED_TARGET GLOBAL libtiff-4)
  endif()
  if(SV_LZW_TIFF_FOUND)
    add_library(sv_lzw_tiff_peer STATIC ${CMAKE_CURRENT_LIST_DIR}/tiff_peer.cc)
    target_link_libraries(sv_lzw_tiff_peer PUBLIC PkgConfig::SV_LZW_TIFF)
  endif()
endif()
