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
  # Loaded libraries stay mapped until the process ends, so reports made at exit can name them.
  add_compile_definitions(ZRN_KEEP_LIBRARIES_MAPPED)
endif()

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

# A GoogleTest program in both variants, each registered with CTest.
# zrn_add_test(<NAME> SOURCES ... [VARIANT_LIBS ...] [LIBS ...] [DEPENDS ...] [DEFINES ...] [WRAPPER command...])
# The core is always linked. DEPENDS names variant pairs (plug-ins) the test loads at run time.
# WRAPPER runs the test program through a command (one that starts a server around it, say).
function(zrn_add_test name)
  cmake_parse_arguments(A "" "" "SOURCES;VARIANT_LIBS;LIBS;DEPENDS;DEFINES;WRAPPER" ${ARGN})
  zrn_add_variants(${name} EXECUTABLE SOURCES ${A_SOURCES} DEFINES ${A_DEFINES}
                   VARIANT_LIBS ZRNCore ${A_VARIANT_LIBS}
                   LIBS GTest::gtest GTest::gtest_main ${A_LIBS} pthread)
  foreach(variant release debug)
    if(variant STREQUAL "debug" AND ZRN_SANITIZE)
      continue()
    endif()
    set(suffix "")
    if(variant STREQUAL "debug")
      set(suffix "D")
    endif()
    foreach(dep ${A_DEPENDS})
      add_dependencies(${name}${suffix} ${dep}${suffix})
    endforeach()
    add_test(NAME ${name}${suffix} COMMAND ${A_WRAPPER} $<TARGET_FILE:${name}${suffix}>)
    set_tests_properties(${name}${suffix} PROPERTIES
      ENVIRONMENT "LC_ALL=C.UTF-8;ZRN_TEST_SOURCE_DIR=${PROJECT_SOURCE_DIR};ZRN_TEST_BINARY_DIR=${CMAKE_BINARY_DIR}"
      WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  endforeach()
endfunction()

# The driver-neutral SQL suite (tests/sql/conformance) for one driver, in both variants: the suite's
# cases with the driver's context file (relative to tests/sql/conformance, or absolute).
# zrn_add_conformance(<NAME> CONTEXT file.cpp [DEPENDS plug-ins...] [DEFINES ...] [LIBS ...] [WRAPPER command...])
function(zrn_add_conformance name)
  cmake_parse_arguments(A "" "CONTEXT" "DEPENDS;DEFINES;LIBS;WRAPPER" ${ARGN})
  set(dir ${PROJECT_SOURCE_DIR}/tests/sql/conformance)
  if(NOT IS_ABSOLUTE ${A_CONTEXT})
    set(A_CONTEXT ${dir}/${A_CONTEXT})
  endif()
  zrn_add_test(${name} SOURCES ${dir}/ConformanceTest.cpp ${A_CONTEXT}
               DEPENDS ${A_DEPENDS} LIBS ${A_LIBS} DEFINES ${A_DEFINES} WRAPPER ${A_WRAPPER})
endfunction()
