# The libraries the readers of archives and compressed discs use, as one
# target each, whatever way the system provides them: quennet::archive
# (libarchive), quennet::lzma (liblzma), quennet::bzip2 (libbz2) and
# quennet::flac (libFLAC).
if(WIN32)
  # Debian ships none of them built for mingw-w64: cmake/windows-deps.sh
  # compiles them, static, from Debian's source packages of the versions
  # the Linux build links, into a prefix in the user's cache (made once,
  # then reused). A prefix made elsewhere may be given instead.
  set(QUENNET_WINDOWS_DEPS_PREFIX "" CACHE PATH
    "Prefix holding libarchive, liblzma, libFLAC and bzip2 built for Windows (empty: made by cmake/windows-deps.sh)")
  set(deps_prefix "${QUENNET_WINDOWS_DEPS_PREFIX}")
  if(NOT deps_prefix)
    if(NOT CMAKE_TOOLCHAIN_FILE)
      message(FATAL_ERROR "The Windows libraries are made only when cross-building on Debian (the windows "
                          "preset): set QUENNET_WINDOWS_DEPS_PREFIX to a prefix that holds them")
    endif()
    set(deps_script ${CMAKE_CURRENT_LIST_DIR}/windows-deps.sh)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${deps_script})
    execute_process(
      COMMAND bash ${deps_script} ${CMAKE_TOOLCHAIN_FILE}
      OUTPUT_VARIABLE deps_prefix
      OUTPUT_STRIP_TRAILING_WHITESPACE
      RESULT_VARIABLE deps_status)
    if(NOT deps_status EQUAL 0)
      message(FATAL_ERROR "cmake/windows-deps.sh could not make the Windows libraries (see above)")
    endif()
  endif()
  message(STATUS "Windows libraries: ${deps_prefix}")

  # Each static library with what a user of its headers must define so
  # that they declare no DLL imports.
  function(quennet_windows_library name file definition)
    if(NOT EXISTS ${deps_prefix}/lib/${file})
      message(FATAL_ERROR "${deps_prefix}/lib/${file} is missing")
    endif()
    add_library(${name} STATIC IMPORTED)
    set_target_properties(${name} PROPERTIES
      IMPORTED_LOCATION ${deps_prefix}/lib/${file}
      INTERFACE_INCLUDE_DIRECTORIES ${deps_prefix}/include
      INTERFACE_COMPILE_DEFINITIONS "${definition}")
  endfunction()
  quennet_windows_library(quennet_windows_bzip2 libbz2.a "")
  quennet_windows_library(quennet_windows_lzma liblzma.a LZMA_API_STATIC)
  quennet_windows_library(quennet_windows_flac libFLAC.a FLAC__NO_DLL)
  quennet_windows_library(quennet_windows_archive libarchive.a LIBARCHIVE_STATIC)
  # (advapi32: its random numbers, by CryptGenRandom.)
  set_property(TARGET quennet_windows_archive PROPERTY INTERFACE_LINK_LIBRARIES
    quennet_windows_bzip2 quennet_windows_lzma ZLIB::ZLIB advapi32)

  add_library(quennet_archive_library INTERFACE)
  target_link_libraries(quennet_archive_library INTERFACE quennet_windows_archive)
  add_library(quennet::archive ALIAS quennet_archive_library)
  add_library(quennet_lzma_library INTERFACE)
  target_link_libraries(quennet_lzma_library INTERFACE quennet_windows_lzma)
  add_library(quennet::lzma ALIAS quennet_lzma_library)
  add_library(quennet_bzip2_library INTERFACE)
  target_link_libraries(quennet_bzip2_library INTERFACE quennet_windows_bzip2)
  add_library(quennet::bzip2 ALIAS quennet_bzip2_library)
  add_library(quennet_flac_library INTERFACE)
  target_link_libraries(quennet_flac_library INTERFACE quennet_windows_flac)
  add_library(quennet::flac ALIAS quennet_flac_library)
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

find_package(BZip2 REQUIRED)
add_library(quennet_bzip2_library INTERFACE)
target_link_libraries(quennet_bzip2_library INTERFACE BZip2::BZip2)
add_library(quennet::bzip2 ALIAS quennet_bzip2_library)

add_library(quennet_flac_library INTERFACE)
target_link_libraries(quennet_flac_library INTERFACE PkgConfig::QUENNET_FLAC)
add_library(quennet::flac ALIAS quennet_flac_library)
