# Install rules: headers under include/zrn, both cores with every driver plug-in and the stand-in
# client libraries in one library folder (the core loads its plug-ins from its own directory),
# the programs in bin, the Shelfscan schema files and the README under share, a CMake package
# (find_package(ZRN): ZRN::ZRNCore, ZRN::ZRNCoreD), pkg-config files and a Debian package.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(ZRN_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/ZRN)

# Public headers as users include them ("zrn/String.h"); sources' private helpers start with "__".
file(GLOB ZRN_PUBLIC_HEADERS ${PROJECT_SOURCE_DIR}/zrn/*.h)
list(FILTER ZRN_PUBLIC_HEADERS EXCLUDE REGEX "/__[^/]*\\.h$")
install(FILES ${ZRN_PUBLIC_HEADERS} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/zrn)
file(GLOB ZRN_CORE_HEADERS ${PROJECT_SOURCE_DIR}/zrn/core/*.h)
install(FILES ${ZRN_CORE_HEADERS} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/zrn/core)
# The registry class names the store's key and value types: its include ("platform/registry/...")
# finds the store's header beside itself once installed, and from the source tree's root in the build.
install(FILES ${PROJECT_SOURCE_DIR}/platform/registry/RegStore.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/zrn/core/platform/registry)

# A sanitizer build builds (and installs) the release variant only.
set(ZRN_INSTALL_VARIANTS release debug)
set(ZRN_CORES ZRNCore ZRNCoreD)
if(ZRN_SANITIZE)
  set(ZRN_INSTALL_VARIANTS release)
  set(ZRN_CORES ZRNCore)
endif()
foreach(core ${ZRN_CORES})
  target_include_directories(${core} INTERFACE $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  target_compile_features(${core} INTERFACE cxx_std_20)
endforeach()
target_compile_definitions(ZRNCoreD INTERFACE $<INSTALL_INTERFACE:ZRN_DEBUG>)
install(TARGETS ${ZRN_CORES} EXPORT ZRNTargets LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})

# Every plug-in of zrn/sql, every shared library of platform/ (stand-in clients) and the servlet
# host's example module go beside the cores; the targets are found by kind, so a new driver needs no line here.
function(zrn_install_libraries_of dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(t ${targets})
    get_target_property(kind ${t} TYPE)
    get_target_property(unbuilt ${t} EXCLUDE_FROM_ALL)
    if(unbuilt)
      continue()
    endif()
    if(kind STREQUAL "MODULE_LIBRARY" OR kind STREQUAL "SHARED_LIBRARY")
      install(TARGETS ${t} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    zrn_install_libraries_of(${sub})
  endforeach()
endfunction()
zrn_install_libraries_of(${PROJECT_SOURCE_DIR}/zrn/sql)
zrn_install_libraries_of(${PROJECT_SOURCE_DIR}/platform)
zrn_install_libraries_of(${PROJECT_SOURCE_DIR}/httphost)

# Programs find the cores in the library folder beside bin.
file(RELATIVE_PATH ZRN_BIN_TO_LIB /${CMAKE_INSTALL_BINDIR} /${CMAKE_INSTALL_LIBDIR})
foreach(program Rowferry RowferryD Shelfscan ShelfscanD ZrnHttpHost ZrnHttpHostD)
  if(NOT TARGET ${program})
    continue()
  endif()
  get_target_property(unbuilt ${program} EXCLUDE_FROM_ALL)
  if(NOT unbuilt)
    set_target_properties(${program} PROPERTIES INSTALL_RPATH "$ORIGIN/${ZRN_BIN_TO_LIB}")
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()

if(EXISTS ${PROJECT_SOURCE_DIR}/media/schema)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/media/schema/ DESTINATION ${CMAKE_INSTALL_DATADIR}/zrn/shelfscan)
endif()
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The reference pages the README links to, beside it.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs)

install(EXPORT ZRNTargets NAMESPACE ZRN:: DESTINATION ${ZRN_CMAKE_DIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/ZRNConfig.cmake.in
                              ${CMAKE_BINARY_DIR}/ZRNConfig.cmake INSTALL_DESTINATION ${ZRN_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/ZRNConfigVersion.cmake COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/ZRNConfig.cmake ${CMAKE_BINARY_DIR}/ZRNConfigVersion.cmake
        DESTINATION ${ZRN_CMAKE_DIR})

# The .pc files name their prefix relative to themselves, so any --prefix works.
file(RELATIVE_PATH ZRN_PC_TO_PREFIX /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
foreach(variant ${ZRN_INSTALL_VARIANTS})
  if(variant STREQUAL "debug")
    set(ZRN_PC_LIB ZRNCoreD)
    set(ZRN_PC_CFLAGS "-DZRN_DEBUG")
    set(ZRN_PC_WHAT "debug variant (namespace ZRNd)")
  else()
    set(ZRN_PC_LIB ZRNCore)
    set(ZRN_PC_CFLAGS "")
    set(ZRN_PC_WHAT "release variant (namespace ZRN)")
  endif()
  configure_file(${PROJECT_SOURCE_DIR}/cmake/ZRNCore.pc.in ${CMAKE_BINARY_DIR}/${ZRN_PC_LIB}.pc @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/${ZRN_PC_LIB}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endforeach()

# Debian package of the whole; the plug-ins load these client libraries (MediaInfo at run time).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zrn)
set(CPACK_PACKAGE_CONTACT "ZRN developers <zrn@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "ZRN class library, SQL driver plug-ins, Rowferry and Shelfscan")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "libc6, libstdc++6, libssl3, libexpat1, libpcre2-8-0, libpcre2-32-0, libgumbo1, libsqlite3-0, libsqlcipher0, libpq5, libmariadb3, libfbclient2, libodbc1 | libodbc2, libmediainfo0v5")
if(ZRN_EXTRA_DEB_DEPENDS)
  string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", ${ZRN_EXTRA_DEB_DEPENDS}")
endif()
include(CPack)
