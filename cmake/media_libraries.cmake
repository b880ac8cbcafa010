# libopus, libsrtp2 and mbedtls as one interface target, lirvano_media_libraries.
#
# Linux: Debian's packages (libopus-dev, libsrtp2-dev, libmbedtls-dev).
# Windows: static libraries cross-built with the MinGW toolchain by
# scripts/build-media-libs.sh into LIRVANO_MEDIA_PREFIX (include/ and lib/), run from here
# when the libraries are missing or the prefix is the script's own (it then decides in a
# moment whether its stamp is current). Both Windows presets share the default prefix.
if(TARGET lirvano_media_libraries)
  return()
endif()
add_library(lirvano_media_libraries INTERFACE)
if(WIN32)
  set(LIRVANO_MEDIA_PREFIX "${PROJECT_SOURCE_DIR}/build/media-mingw" CACHE PATH
      "Where scripts/build-media-libs.sh put the MinGW builds of libopus, libsrtp2 and mbedtls")
  set(media_script ${PROJECT_SOURCE_DIR}/scripts/build-media-libs.sh)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${media_script})
  set(media_missing FALSE)
  foreach(lib opus srtp2 mbedtls mbedx509 mbedcrypto)
    if(NOT EXISTS ${LIRVANO_MEDIA_PREFIX}/lib/lib${lib}.a)
      set(media_missing TRUE)
    endif()
  endforeach()
  if(media_missing OR EXISTS ${LIRVANO_MEDIA_PREFIX}/lirvano-media.stamp)
    execute_process(COMMAND ${media_script} ${LIRVANO_MEDIA_PREFIX}
                    RESULT_VARIABLE media_result OUTPUT_VARIABLE media_output ERROR_VARIABLE media_output)
    if(NOT media_result EQUAL 0)
      message(FATAL_ERROR "scripts/build-media-libs.sh ${LIRVANO_MEDIA_PREFIX} failed (${media_result}):\n${media_output}")
    endif()
  endif()
  foreach(lib opus srtp2 mbedtls mbedx509 mbedcrypto)
    find_library(LIRVANO_MEDIA_${lib} NAMES lib${lib}.a PATHS ${LIRVANO_MEDIA_PREFIX}/lib
                 NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED)
    target_link_libraries(lirvano_media_libraries INTERFACE ${LIRVANO_MEDIA_${lib}})
  endforeach()
  # include/opus as well, as opus.pc says on Linux: the same #include <opus.h> in both builds.
  target_include_directories(lirvano_media_libraries SYSTEM INTERFACE
                             ${LIRVANO_MEDIA_PREFIX}/include ${LIRVANO_MEDIA_PREFIX}/include/opus)
  # libssp for libopus's _FORTIFY_SOURCE and stack protector checks; Winsock for libsrtp2's
  # byte order and mbedtls's sockets; mbedtls's entropy source is CryptGenRandom.
  target_link_libraries(lirvano_media_libraries INTERFACE ssp ws2_32 advapi32)
else()
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(MEDIA_PKG REQUIRED IMPORTED_TARGET opus libsrtp2)
  # mbedtls 2.28 has no pkg-config file; the link order is TLS, then X.509, then crypto.
  foreach(lib mbedtls mbedx509 mbedcrypto)
    find_library(LIRVANO_MEDIA_${lib} NAMES ${lib} REQUIRED)
    list(APPEND mbedtls_libs ${LIRVANO_MEDIA_${lib}})
  endforeach()
  find_path(LIRVANO_MBEDTLS_INCLUDE mbedtls/ssl.h REQUIRED)
  target_include_directories(lirvano_media_libraries SYSTEM INTERFACE ${LIRVANO_MBEDTLS_INCLUDE})
  target_link_libraries(lirvano_media_libraries INTERFACE PkgConfig::MEDIA_PKG ${mbedtls_libs})
endif()
