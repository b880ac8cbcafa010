# libopus, libsrtp2 and mbedtls as one interface target, lirvano_media_libraries.
#
# Linux: Debian's packages (libopus-dev, libsrtp2-dev, libmbedtls-dev).
# Windows: static libraries cross-built with the MinGW toolchain by
# scripts/build-media-libs.sh into LIRVANO_MEDIA_PREFIX (include/ and lib/).
if(TARGET lirvano_media_libraries)
  return()
endif()
add_library(lirvano_media_libraries INTERFACE)
if(WIN32)
  set(LIRVANO_MEDIA_PREFIX "${PROJECT_SOURCE_DIR}/build/media-mingw" CACHE PATH
      "Where scripts/build-media-libs.sh put the MinGW builds of libopus, libsrtp2 and mbedtls")
  foreach(lib opus srtp2 mbedtls mbedx509 mbedcrypto)
    find_library(LIRVANO_MEDIA_${lib} NAMES lib${lib}.a PATHS ${LIRVANO_MEDIA_PREFIX}/lib NO_DEFAULT_PATH REQUIRED)
    target_link_libraries(lirvano_media_libraries INTERFACE ${LIRVANO_MEDIA_${lib}})
  endforeach()
  target_include_directories(lirvano_media_libraries SYSTEM INTERFACE ${LIRVANO_MEDIA_PREFIX}/include)
  target_link_libraries(lirvano_media_libraries INTERFACE bcrypt)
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
