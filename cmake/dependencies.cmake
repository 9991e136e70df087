# The libraries the readers of archives and compressed discs use, as one
# target each, whatever way the system provides them: quennet::archive
# (libarchive), quennet::lzma (liblzma) and quennet::flac (libFLAC).
if(WIN32)
  # Not yet made for the Windows build: its readers of these come later.
  return()
endif()
find_package(LibArchive REQUIRED)
find_package(LibLZMA REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(QUENNET_FLAC REQUIRED IMPORTED_TARGET flac)

add_library(quennet_archive_library INTERFACE)
target_link_libraries(quennet_archive_library INTERFACE LibArchive::LibArchive)
add_library(quennet::archive ALIAS quennet_archive_library)

add_library(quennet_lzma_library INTERFACE)
target_link_libraries(quennet_lzma_library INTERFACE LibLZMA::LibLZMA)
add_library(quennet::lzma ALIAS quennet_lzma_library)

add_library(quennet_flac_library INTERFACE)
target_link_libraries(quennet_flac_library INTERFACE PkgConfig::QUENNET_FLAC)
add_library(quennet::flac ALIAS quennet_flac_library)
