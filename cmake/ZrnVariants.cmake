# Builds a library, plug-in or program twice from the same sources:
#   release  <NAME>   namespace ZRN
#   debug    <NAME>D  namespace ZRNd, ZRN_DEBUG defined (assertions, traces, tracking allocator, dump)
# Targets it links that are themselves variant pairs are given as VARIANT_LIBS (release names);
# the debug variant links their D twins.
#
# zrn_add_variants(<NAME> <SHARED|MODULE|EXECUTABLE>
#                  SOURCES ... [VARIANT_LIBS ...] [LIBS ...] [INCLUDES ...] [DEFINES ...])
# ZRN_SANITIZE (e.g. "address,undefined" or "thread") builds everything with those sanitizers and
# builds only the release variant: the debug variant replaces operator new/delete, which the
# sanitizers' own allocators need. Debug targets still exist (so settings on them work) but are
# left out of the default build and of the tests.
set(ZRN_SANITIZE "" CACHE STRING "Sanitizers for a release-only build (address,undefined or thread)")
# ZRN_FUZZ (clang) adds the fuzzers' coverage to everything and the fuzz/ targets.
option(ZRN_FUZZ "Build the libFuzzer targets (clang)" OFF)
if(ZRN_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
if(ZRN_SANITIZE)
  add_compile_options(-fsanitize=${ZRN_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${ZRN_SANITIZE})
  # g++ 12 reports false "may be used uninitialized" inside libstdc++'s regex automaton when the
  # sanitizers' checks are inlined; the plain build keeps the warning.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options(-Wno-maybe-uninitialized)
  endif()
  # Loaded libraries stay mapped until the process ends, so reports made at exit can name them.
  add_compile_definitions(ZRN_KEEP_LIBRARIES_MAPPED)
endif()
# A sanitizer build's code is optimised less than the build type says (the usual level for the
# sanitizers: their checks stay, the compile takes about half as long). The fuzz targets keep the
# build type's: their coverage, and so the inputs a counted run tries, follow the code generated.
set(ZRN_SANITIZE_OPTIMIZE "-O1" CACHE STRING "Optimisation options of a sanitizer build (empty: the build type's)")
if(ZRN_SANITIZE AND NOT ZRN_FUZZ AND ZRN_SANITIZE_OPTIMIZE)
  add_compile_options(${ZRN_SANITIZE_OPTIMIZE})
endif()
# ZRN_DEBUG_INFO, when set, replaces the build type's debug information (-g), e.g. -g1: line tables
# and function names, which the sanitizers' reports and a backtrace need to name file and line, at
# a much smaller compile and link time. The test command builds with -g1.
set(ZRN_DEBUG_INFO "" CACHE STRING "Debug information options replacing the build type's (e.g. -g1; empty: the build type's)")
if(ZRN_DEBUG_INFO)
  add_compile_options(${ZRN_DEBUG_INFO})
endif()

# ZRN_TEST_VARIANTS lists the variants whose test programs are built by default and run by CTest
# (a sanitizer build tests the release variant alone); the others' test targets still exist.
set(ZRN_TEST_VARIANTS "release;debug" CACHE STRING "Variants whose tests are built and run (release;debug)")

# Sets out to TRUE when the tests of variant (release or debug) are built and run.
function(zrn_variant_tested variant out)
  if((ZRN_SANITIZE AND variant STREQUAL "debug") OR NOT variant IN_LIST ZRN_TEST_VARIANTS)
    set(${out} FALSE PARENT_SCOPE)
  else()
    set(${out} TRUE PARENT_SCOPE)
  endif()
endfunction()

function(zrn_add_variants name kind)
  cmake_parse_arguments(A "" "" "SOURCES;VARIANT_LIBS;LIBS;INCLUDES;DEFINES" ${ARGN})
  foreach(variant release debug)
    if(variant STREQUAL "debug")
      set(target ${name}D)
      set(defs ZRN_DEBUG)
      set(vlibs)
      foreach(l ${A_VARIANT_LIBS})
        list(APPEND vlibs ${l}D)
      endforeach()
    else()
      set(target ${name})
      set(defs)
      set(vlibs ${A_VARIANT_LIBS})
    endif()
    if(kind STREQUAL "EXECUTABLE")
      add_executable(${target} ${A_SOURCES})
    else()
      add_library(${target} ${kind} ${A_SOURCES})
    endif()
    if(kind STREQUAL "MODULE")
      set_target_properties(${target} PROPERTIES PREFIX "")
    endif()
    if(ZRN_SANITIZE AND variant STREQUAL "debug")
      set_target_properties(${target} PROPERTIES EXCLUDE_FROM_ALL ON)
    endif()
    target_compile_definitions(${target} PRIVATE ${defs} ${A_DEFINES})
    target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR} ${A_INCLUDES})
    target_link_libraries(${target} PRIVATE ${vlibs} ${A_LIBS})
  endforeach()
endfunction()

# Test programs' own sources are compiled for a quick build (the library code they test, also where a
# test program compiles a library source of its own, keeps the build type's optimisation); they share
# one precompiled header per variant (tests/Precompiled.h), made by a small object library compiled as
# they are: position-independent for an executable, the variant's definitions, the same options.
set(ZRN_TEST_OPTIMIZE "-Og" CACHE STRING "Optimisation options of the test programs' own sources")

# Gives target (a test program, or objects linked into one) of the variant with suffix ("" or "D")
# the test sources' options and the shared precompiled header. Sources outside tests/, and those
# that name themselves before their first include (ZRN_SOURCE_FILE), are compiled as they are.
function(zrn_test_sources target suffix)
  set(pch ZrnTestPrecompiled${suffix})
  if(NOT TARGET ${pch})
    add_library(${pch} OBJECT EXCLUDE_FROM_ALL ${PROJECT_SOURCE_DIR}/tests/Precompiled.cpp)
    set_target_properties(${pch} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
    target_compile_options(${pch} PRIVATE -fPIE ${ZRN_TEST_OPTIMIZE})
    target_include_directories(${pch} PRIVATE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${pch} PRIVATE ZRNCore${suffix} GTest::gtest)
    if(suffix STREQUAL "D")
      target_compile_definitions(${pch} PRIVATE ZRN_DEBUG)
    endif()
    target_precompile_headers(${pch} PRIVATE ${PROJECT_SOURCE_DIR}/tests/Precompiled.h)
  endif()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "OBJECT_LIBRARY")
    set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
    target_compile_options(${target} PRIVATE -fPIE)
  endif()
  target_precompile_headers(${target} REUSE_FROM ${pch})
  get_target_property(sources ${target} SOURCES)
  foreach(source ${sources})
    get_filename_component(path ${source} ABSOLUTE)
    set(own FALSE)
    if(path MATCHES "^${PROJECT_SOURCE_DIR}/tests/")
      file(STRINGS ${path} named REGEX "^#define ZRN_SOURCE_FILE")
      if(NOT named)
        set(own TRUE)
      endif()
    endif()
    if(own)
      set_source_files_properties(${source} PROPERTIES COMPILE_OPTIONS "${ZRN_TEST_OPTIMIZE}")
    else()
      set_source_files_properties(${source} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
    endif()
  endforeach()
endfunction()

# A GoogleTest program in both variants, each registered with CTest when its variant is tested.
# zrn_add_test(<NAME> SOURCES ... [VARIANT_LIBS ...] [LIBS ...] [DEPENDS ...] [DEFINES ...] [SHARDS n]
#              [WRAPPER command...])
# The core is always linked. DEPENDS names variant pairs (plug-ins) the test loads at run time.
# WRAPPER runs the test program through a command (one that starts a server around it, say).
# SHARDS n registers a long program as n tests, <NAME>.1 to <NAME>.n, that CTest can run side by
# side: each runs every n-th case of the program (GoogleTest's sharding), each case runs in one.
# NEEDS program=package...: outside programs the tests run, each with the Debian package that has it;
# the test program checks them before its first test and fails at once naming what is missing.
function(zrn_add_test name)
  cmake_parse_arguments(A "" "SHARDS" "SOURCES;VARIANT_LIBS;LIBS;DEPENDS;DEFINES;WRAPPER;NEEDS" ${ARGN})
  zrn_add_variants(${name} EXECUTABLE SOURCES ${A_SOURCES} DEFINES ${A_DEFINES}
                   VARIANT_LIBS ZRNCore ${A_VARIANT_LIBS}
                   LIBS GTest::gtest GTest::gtest_main ${A_LIBS} pthread)
  foreach(variant release debug)
    set(suffix "")
    if(variant STREQUAL "debug")
      set(suffix "D")
    endif()
    zrn_test_sources(${name}${suffix} "${suffix}")
    if(A_NEEDS)
      if(NOT TARGET ZrnOutsidePrograms${suffix})
        add_library(ZrnOutsidePrograms${suffix} OBJECT EXCLUDE_FROM_ALL ${PROJECT_SOURCE_DIR}/tests/OutsidePrograms.cpp)
        set_target_properties(ZrnOutsidePrograms${suffix} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
        target_compile_options(ZrnOutsidePrograms${suffix} PRIVATE -fPIE)
        target_include_directories(ZrnOutsidePrograms${suffix} PRIVATE ${PROJECT_SOURCE_DIR})
        target_link_libraries(ZrnOutsidePrograms${suffix} PRIVATE GTest::gtest)
      endif()
      target_link_libraries(${name}${suffix} PRIVATE ZrnOutsidePrograms${suffix})
    endif()
    foreach(dep ${A_DEPENDS})
      add_dependencies(${name}${suffix} ${dep}${suffix})
    endforeach()
    zrn_variant_tested(${variant} tested)
    if(NOT tested)
      set_target_properties(${name}${suffix} PROPERTIES EXCLUDE_FROM_ALL ON)
      continue()
    endif()
    set(environment "LC_ALL=C.UTF-8;ZRN_TEST_SOURCE_DIR=${PROJECT_SOURCE_DIR};ZRN_TEST_BINARY_DIR=${CMAKE_BINARY_DIR}")
    if(A_NEEDS)
      string(REPLACE ";" "," needs "${A_NEEDS}")
      list(APPEND environment "ZRN_TEST_NEEDS=${needs}")
    endif()
    if(NOT A_SHARDS OR A_SHARDS LESS 2)
      add_test(NAME ${name}${suffix} COMMAND ${A_WRAPPER} $<TARGET_FILE:${name}${suffix}>)
      set_tests_properties(${name}${suffix} PROPERTIES ENVIRONMENT "${environment}"
                           WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
      continue()
    endif()
    foreach(shard RANGE 1 ${A_SHARDS})
      math(EXPR index "${shard} - 1")
      add_test(NAME ${name}${suffix}.${shard} COMMAND ${A_WRAPPER} $<TARGET_FILE:${name}${suffix}>)
      set_tests_properties(${name}${suffix}.${shard} PROPERTIES
        ENVIRONMENT "${environment};GTEST_TOTAL_SHARDS=${A_SHARDS};GTEST_SHARD_INDEX=${index}"
        WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    endforeach()
  endforeach()
endfunction()

# The driver-neutral SQL suite (tests/sql/conformance) for one driver, in both variants: the suite's
# cases with the driver's context file (relative to tests/sql/conformance, or absolute).
# zrn_add_conformance(<NAME> CONTEXT file.cpp [DEPENDS plug-ins...] [DEFINES ...] [LIBS ...] [SHARDS n]
#                     [WRAPPER command...])
function(zrn_add_conformance name)
  cmake_parse_arguments(A "" "CONTEXT;SHARDS" "DEPENDS;DEFINES;LIBS;WRAPPER" ${ARGN})
  set(dir ${PROJECT_SOURCE_DIR}/tests/sql/conformance)
  if(NOT IS_ABSOLUTE ${A_CONTEXT})
    set(A_CONTEXT ${dir}/${A_CONTEXT})
  endif()
  # The cases are compiled once per variant for every driver's program; only the context differs.
  if(NOT TARGET ZrnConformanceCases)
    foreach(suffix "" "D")
      add_library(ZrnConformanceCases${suffix} OBJECT EXCLUDE_FROM_ALL ${dir}/ConformanceTest.cpp)
      target_include_directories(ZrnConformanceCases${suffix} PRIVATE ${PROJECT_SOURCE_DIR})
      target_link_libraries(ZrnConformanceCases${suffix} PRIVATE ZRNCore${suffix} GTest::gtest)
      zrn_test_sources(ZrnConformanceCases${suffix} "${suffix}")
    endforeach()
    target_compile_definitions(ZrnConformanceCasesD PRIVATE ZRN_DEBUG)
  endif()
  zrn_add_test(${name} SOURCES ${A_CONTEXT} SHARDS "${A_SHARDS}"
               DEPENDS ${A_DEPENDS} LIBS ${A_LIBS} DEFINES ${A_DEFINES} WRAPPER ${A_WRAPPER})
  target_link_libraries(${name} PRIVATE ZrnConformanceCases)
  target_link_libraries(${name}D PRIVATE ZrnConformanceCasesD)
endfunction()
