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
# The static library where there is one: only the readers the program calls
# are linked, so that libxml2 (and ICU's 30 MB of data behind it), which
# only the xar reader needs, is not mapped into every run (a run under a
# small memory limit could not start). Nor do those readers need ACLs,
# zstd or lz4.
find_library(QUENNET_LIBARCHIVE_STATIC NAMES libarchive.a)
pkg_check_modules(QUENNET_ARCHIVE_DEPS QUIET libarchive)
if(QUENNET_LIBARCHIVE_STATIC AND QUENNET_ARCHIVE_DEPS_FOUND)
  set(QUENNET_ARCHIVE_STATIC_LIBS ${QUENNET_ARCHIVE_DEPS_STATIC_LIBRARIES})
  list(REMOVE_ITEM QUENNET_ARCHIVE_STATIC_LIBS archive xml2 acl zstd lz4)
  target_include_directories(quennet_archive_library INTERFACE ${LibArchive_INCLUDE_DIRS})
  target_link_libraries(quennet_archive_library INTERFACE ${QUENNET_LIBARCHIVE_STATIC} ${QUENNET_ARCHIVE_STATIC_LIBS})
else()
  target_link_libraries(quennet_archive_library INTERFACE LibArchive::LibArchive)
endif()
add_library(quennet::archive ALIAS quennet_archive_library)

add_library(quennet_lzma_library INTERFACE)
target_link_libraries(quennet_lzma_library INTERFACE LibLZMA::LibLZMA)
add_library(quennet::lzma ALIAS quennet_lzma_library)

add_library(quennet_flac_library INTERFACE)
target_link_libraries(quennet_flac_library INTERFACE PkgConfig::QUENNET_FLAC)
add_library(quennet::flac ALIAS quennet_flac_library)
