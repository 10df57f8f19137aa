# Build conventions shared by every library.
#
# A module lives in src/modules/<name>/ with its own CMakeLists.txt and is picked up without
# editing any other file; so are the folders of src/core/, src/, native/, tools/ and tests/.

# What only this machine has (its simulations, X11, GTK, Vulkan, the stand-in programs): the
# Windows program leaves it out.
macro(pylarix_linux_only)
  if(WIN32)
    return()
  endif()
endmacro()

function(pylarix_add_subdirectories parent)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_SOURCE_DIR}/${parent} ${CMAKE_SOURCE_DIR}/${parent}/*)
  list(SORT children)
  foreach(child ${children})
    if(EXISTS ${CMAKE_SOURCE_DIR}/${parent}/${child}/CMakeLists.txt)
      add_subdirectory(${parent}/${child})
    endif()
  endforeach()
endfunction()

# pylarix_batched(TARGET SIZE VAR SOURCES...): VAR is SOURCES with their C++ files compiled SIZE
# to a unit. The files of a library or a suite spend most of each one's compile on the same
# headers and templates: three of them in one unit take little more than the longest alone. A
# file with compile definitions of its own, or one generated into the build tree, stays a unit
# by itself. Files in one unit share its namespaces: no two may define the same name there.
function(pylarix_batched target size var)
  set(sources)
  set(batched)
  foreach(source ${ARGN})
    get_source_file_property(definitions ${source} COMPILE_DEFINITIONS)
    if(source MATCHES "\\.cpp$" AND NOT IS_ABSOLUTE ${source} AND NOT definitions)
      list(APPEND batched ${source})
    else()
      list(APPEND sources ${source})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES batched)
  list(LENGTH batched count)
  if(count LESS 2)
    set(${var} ${ARGN} PARENT_SCOPE)
    return()
  endif()
  set(index 0)
  while(batched)
    set(text "")
    foreach(i RANGE 1 ${size})
      if(batched)
        list(POP_FRONT batched source)
        # from the tree's top, so that the unit reads alike in every clone (the compiler cache)
        file(RELATIVE_PATH included ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/${source})
        string(APPEND text "#include \"${included}\"\n")
      endif()
    endforeach()
    set(unit ${CMAKE_CURRENT_BINARY_DIR}/${target}_batch_${index}.cpp)
    file(GENERATE OUTPUT ${unit} CONTENT "${text}")
    list(APPEND sources ${unit})
    math(EXPR index "${index} + 1")
  endwhile()
  set(${var} ${sources} PARENT_SCOPE)
endfunction()

# The compile settings of a target built from pylarix_batched's units.
function(pylarix_batched_target target)
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR})
  # GCC takes an included source for a header, where a type of its unnamed namespace inside
  # another type is a fault; in a unit of its own it is fine
  target_compile_options(${target} PRIVATE $<$<COMPILE_LANG_AND_ID:CXX,GNU>:-Wno-subobject-linkage>)
endfunction()

# pylarix_library(NAME SOURCES ... [DEPS ...] [PRIVATE_DEPS ...] [BATCH n]) -> static library
# pylarix_<NAME>, headers under src/; PRIVATE_DEPS are used by its sources only (still linked into
# its users). BATCH n compiles its sources n to a unit (pylarix_batched).
function(pylarix_library name)
  cmake_parse_arguments(ARG "" "BATCH" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  set(sources ${ARG_SOURCES})
  if(ARG_BATCH)
    pylarix_batched(pylarix_${name} ${ARG_BATCH} sources ${ARG_SOURCES})
  endif()
  add_library(pylarix_${name} STATIC ${sources})
  if(ARG_BATCH)
    pylarix_batched_target(pylarix_${name})
  endif()
  # the native component's C interfaces too: a module's records and needs name them
  target_include_directories(pylarix_${name} PUBLIC ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/native)
  if(ARG_DEPS)
    target_link_libraries(pylarix_${name} PUBLIC ${ARG_DEPS})
  endif()
  if(ARG_PRIVATE_DEPS)
    target_link_libraries(pylarix_${name} PRIVATE ${ARG_PRIVATE_DEPS})
  endif()
  # the program links every library of a module folder: adding a module edits no build file
  if(CMAKE_CURRENT_SOURCE_DIR MATCHES "^${CMAKE_SOURCE_DIR}/src/modules/")
    set_property(GLOBAL APPEND PROPERTY PYLARIX_MODULE_LIBRARIES pylarix_${name})
  endif()
endfunction()

# pylarix_build_paths(TARGET NAME "path"...): absolute paths of this tree for a test target, read
# as build_paths::NAME (tests/build_paths.h). One small generated unit of the target holds them:
# on the compile line of a test source they would make the compiler cache miss it in every new
# clone's folder, and the large process tests are the ones that read them.
function(pylarix_build_paths target)
  set(text "#include \"build_paths.h\"\n\nnamespace build_paths {\n")
  set(items ${ARGN})
  while(items)
    list(POP_FRONT items name value)
    string(APPEND text "const char* const ${name} = R\"path(${value})path\";\n")
  endwhile()
  string(APPEND text "}  // namespace build_paths\n")
  set(unit ${CMAKE_CURRENT_BINARY_DIR}/${target}_build_paths.cpp)
  file(GENERATE OUTPUT ${unit} CONTENT "${text}")
  target_sources(${target} PRIVATE ${unit})
endfunction()

# pylarix_test(NAME SOURCES ... [DEPS ...] [RUNNER script] [BATCH n]) -> GoogleTest executable, one
# ctest entry per test, labelled NAME. RUNNER runs each test (and the listing) as
# `script <program> <args>`; its exit code 77 counts as skipped. BATCH n compiles the C++ sources
# n to a unit (pylarix_batched).
function(pylarix_test name)
  cmake_parse_arguments(ARG "" "RUNNER;BATCH" "SOURCES;DEPS" ${ARGN})
  find_package(GTest REQUIRED)
  include(GoogleTest)
  set(sources ${ARG_SOURCES})
  if(ARG_BATCH)
    pylarix_batched(${name} ${ARG_BATCH} sources ${ARG_SOURCES})
  endif()
  add_executable(${name} ${sources})
  if(ARG_BATCH)
    pylarix_batched_target(${name})
  endif()
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  # Test code checks, it does not race: optimised for debugging, it compiles in half the time the
  # tree's -O2 takes (the code under test keeps its own flags in its libraries). Line tables only:
  # enough for a failure's stack trace and a breakpoint by line, where the variables' descriptions
  # cost a quarter of a test unit's compile. At -Og GCC warns of maybe-uninitialized values in the
  # standard library's own headers, falsely.
  target_compile_options(${name} PRIVATE -Og -g1 $<$<CXX_COMPILER_ID:GNU>:-Wno-maybe-uninitialized>)
  if(ARG_RUNNER)
    set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR ${ARG_RUNNER})
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 30
    PROPERTIES LABELS ${name}
               ENVIRONMENT "PYLARIX_SOURCE_DIR=${CMAKE_SOURCE_DIR};PYLARIX_BUILD_DIR=${CMAKE_BINARY_DIR}"
               SKIP_RETURN_CODE 77)
endfunction()

# pylarix_test_runs(TARGET PROGRAM...): the suite starts these programs, so its link waits for them
# and its compile does not (add_dependencies would hold each of its units until the programs are
# linked, and with them every library they are made of).
function(pylarix_test_runs target)
  foreach(program ${ARGN})
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS $<TARGET_FILE:${program}>)
  endforeach()
endfunction()

# pylarix_benchmark(NAME SOURCES ... [DEPS ...]) -> Google Benchmark executable (never run by ctest)
function(pylarix_benchmark name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/bench)
  # bench/smoke runs every benchmark listed here, so one that no longer starts cannot go unseen
  set_property(GLOBAL APPEND PROPERTY PYLARIX_BENCHMARKS "$<TARGET_FILE:${name}>")
endfunction()
