# Run by CTest before testing (a TEST_INCLUDE_FILES script): registers one CTest test per
# GoogleTest suite of a test executable, run as one process with a filter. A process per
# test cost more than most tests do: a large sanitizer binary takes most of a second to start.
# Suites named in `process_per_test` (tests of what a process does once) get a test each.
#
# Expects: name, exe, list_file, working_dir, labels, locks, environment, process_per_test.
if(NOT EXISTS "${exe}")
  add_test("${name}_NOT_BUILT" "${exe}")
  return()
endif()
if(NOT EXISTS "${list_file}" OR "${exe}" IS_NEWER_THAN "${list_file}")
  execute_process(COMMAND "${exe}" --gtest_list_tests
    WORKING_DIRECTORY "${working_dir}"
    OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "Listing the tests of ${exe} failed (${status}):\n${listing}\n${errors}")
  endif()
  file(WRITE "${list_file}" "${listing}")
endif()
file(STRINGS "${list_file}" lines)

function(register test filter)
  add_test("${test}" "${exe}" "--gtest_filter=${filter}")
  set_tests_properties("${test}" PROPERTIES WORKING_DIRECTORY "${working_dir}")
  if(labels)
    set_tests_properties("${test}" PROPERTIES LABELS "${labels}")
  endif()
  if(locks)
    set_tests_properties("${test}" PROPERTIES RESOURCE_LOCK "${locks}")
  endif()
  if(environment)
    set_tests_properties("${test}" PROPERTIES ENVIRONMENT "${environment}")
  endif()
endfunction()

# A suite line starts in the first column and ends its name with a dot; its tests follow,
# indented, each perhaps followed by a comment naming its parameter.
# (list(FIND) rather than IN_LIST: CTest runs this script without the project's policies.)
set(suite "")
set(each_test -1)
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ #]+)\\.")
    set(suite "${CMAKE_MATCH_1}")
    list(FIND process_per_test "${suite}" each_test)
    if(each_test EQUAL -1)
      register("${suite}" "${suite}.*")
    endif()
  elseif(NOT each_test EQUAL -1 AND line MATCHES "^  ([^ #]+)")
    register("${suite}.${CMAKE_MATCH_1}" "${suite}.${CMAKE_MATCH_1}")
  endif()
endforeach()
