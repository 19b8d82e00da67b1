# Flags and helpers shared by every target of the project.

find_package(Threads REQUIRED)

add_library(project_options INTERFACE)
target_include_directories(project_options INTERFACE ${PROJECT_SOURCE_DIR})
target_compile_options(project_options INTERFACE
  -Wall -Wextra -Werror -ffp-contract=off -fno-fast-math)
# g++ 12 reports false -Wrestrict overlaps inside std::string concatenation at -O3.
target_compile_options(project_options INTERFACE
  $<$<AND:$<CXX_COMPILER_ID:GNU>,$<VERSION_LESS:$<CXX_COMPILER_VERSION>,13>>:-Wno-restrict>)
target_link_libraries(project_options INTERFACE Threads::Threads)
target_compile_definitions(project_options INTERFACE $<$<CONFIG:Debug>:QUENLY_DEBUG_ASSERTS=1>)
# Qt's lower-case keywords (emit, signals, slots) would clash with the project's names.
target_compile_definitions(project_options INTERFACE QT_NO_KEYWORDS)

# lld links the large test executables several times faster than the default linker.
find_program(LLD_PROGRAM ld.lld)
if(LLD_PROGRAM)
  add_link_options(-fuse-ld=lld)
endif()

if(QUENLY_SANITIZE)
  set(_san -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_compile_options(${_san})
  add_link_options(${_san})
endif()

# One static library per area; an area without sources yet is an interface
# library so that its dependents already link against the right name.
function(project_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;EXCLUDE" ${ARGN})
  if(NOT ARG_SOURCES)
    file(GLOB_RECURSE ARG_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  foreach(pattern IN LISTS ARG_EXCLUDE)
    list(FILTER ARG_SOURCES EXCLUDE REGEX "${pattern}")
  endforeach()
  if(ARG_SOURCES)
    add_library(${name} STATIC ${ARG_SOURCES})
    target_link_libraries(${name} PUBLIC project_options ${ARG_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE project_options ${ARG_DEPS})
  endif()
endfunction()

# One test executable per test folder. LABELS x11 / pulse / ui mark tests that
# need the display server or sound server started by scripts/run-tests.
# PROCESS_PER_TEST names suites whose tests each need a fresh process.
function(project_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS;PROCESS_PER_TEST" ${ARGN})
  if(NOT ARG_SOURCES)
    file(GLOB ARG_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  if(NOT ARG_SOURCES)
    return()  # a shared test folder that has no tests yet
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE project_options ${ARG_LIBS} GTest::gmock GTest::gtest_main)
  # Test sources are most of a clean build and run for moments: the debug
  # build compiles them unoptimised, which about halves their compile time.
  # The code under test keeps the preset's optimisation.
  target_compile_options(${name} PRIVATE $<$<CONFIG:Debug>:-O0>)
  set(environment "")
  if("ui" IN_LIST ARG_LABELS)
    set(environment "QT_QPA_PLATFORM=offscreen")
  endif()
  # One X display serves every test: its focus and clipboard are not shared. Sound-server
  # tests load and unload sources on the one daemon, which another test's recording must
  # not see come and go.
  set(locks "")
  if("x11" IN_LIST ARG_LABELS)
    list(APPEND locks x11_display)
  endif()
  if("pulse" IN_LIST ARG_LABELS)
    list(APPEND locks pulse_server)
  endif()
  # The suites are listed when CTest runs, as the executable then is; one test per suite.
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${name}_suites.cmake)
  file(GENERATE OUTPUT ${script} CONTENT "\
set(name [==[${name}]==])
set(exe [==[$<TARGET_FILE:${name}>]==])
set(list_file [==[${CMAKE_CURRENT_BINARY_DIR}/${name}_tests.txt]==])
set(working_dir [==[${CMAKE_CURRENT_BINARY_DIR}]==])
set(labels [==[${ARG_LABELS}]==])
set(locks [==[${locks}]==])
set(environment [==[${environment}]==])
set(process_per_test [==[${ARG_PROCESS_PER_TEST}]==])
include([==[${PROJECT_SOURCE_DIR}/cmake/RegisterTestSuites.cmake]==])
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
endfunction()

# A fuzz target (an executable defining LLVMFuzzerTestOneInput). The fuzz preset links
# libFuzzer and scripts/fuzz runs it for a while; every other build links the replay driver
# of tests/support and CTest runs it once on its seeds and on the empty, one-byte and
# largest inputs. Its seeds: seeds/<name>/ beside it when there is one, and the SEEDS files
# or folders. MAX_LEN: the largest input it is given (default libFuzzer's 4096). ENVIRONMENT:
# what it needs set to run. Every fuzz target is listed in <build>/fuzz-targets.txt.
function(project_fuzzer name)
  cmake_parse_arguments(ARG "" "MAX_LEN" "SEEDS;ENVIRONMENT" ${ARGN})
  if(NOT ARG_MAX_LEN)
    set(ARG_MAX_LEN 4096)
  endif()
  set(seeds ${CMAKE_CURRENT_SOURCE_DIR}/seeds/${name})
  foreach(seed IN LISTS ARG_SEEDS)
    cmake_path(ABSOLUTE_PATH seed BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
    list(APPEND seeds ${seed})
  endforeach()
  if(QUENLY_FUZZ)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  else()
    # The engine's and the application's sources a target compiles for the fuzz build (which
    # builds nothing else) are already in their libraries here, built with the same flags.
    get_target_property(sources ${name} SOURCES)
    set(own_sources "")
    set(libraries "")
    foreach(source IN LISTS sources)
      if(source MATCHES "^${PROJECT_SOURCE_DIR}/engine/")
        list(APPEND libraries tessaro)
      elseif(source MATCHES "^${PROJECT_SOURCE_DIR}/app/")
        list(APPEND libraries quenly_core)
      else()
        list(APPEND own_sources ${source})
      endif()
    endforeach()
    list(REMOVE_DUPLICATES libraries)
    set_property(TARGET ${name} PROPERTY SOURCES ${own_sources} ${PROJECT_SOURCE_DIR}/tests/support/FuzzReplayMain.cpp)
    target_link_libraries(${name} PRIVATE ${libraries})
    add_test(NAME ${name} COMMAND ${name} -max_len=${ARG_MAX_LEN} ${seeds})
    set_tests_properties(${name} PROPERTIES LABELS fuzz)
    if(ARG_ENVIRONMENT)
      set_tests_properties(${name} PROPERTIES ENVIRONMENT "${ARG_ENVIRONMENT}")
    endif()
  endif()
  # One line a target: name|executable|max_len|seeds (:-separated)|environment (:-separated)
  list(JOIN seeds ":" seed_field)
  list(JOIN ARG_ENVIRONMENT ":" environment_field)
  set_property(GLOBAL APPEND PROPERTY QUENLY_FUZZERS
    "${name}|$<TARGET_FILE:${name}>|${ARG_MAX_LEN}|${seed_field}|${environment_field}")
endfunction()

# Writes <build>/fuzz-targets.txt, scripts/fuzz's list of what to build and run.
function(project_fuzzer_list)
  get_property(lines GLOBAL PROPERTY QUENLY_FUZZERS)
  list(JOIN lines "\n" content)
  file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/fuzz-targets.txt CONTENT "${content}\n")
endfunction()
