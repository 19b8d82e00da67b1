# Run by CTest before testing (a TEST_INCLUDE_FILES script): registers one CTest test per
# GoogleTest suite of a test executable, run as one process with a filter. A process per
# test cost more than most tests do: a large sanitizer binary takes most of a second to start.
#
# Expects: name, exe, list_file, working_dir, labels, locks, environment.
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
  # A suite line starts in the first column and ends its name with a dot; test lines are indented.
  string(REGEX MATCHALL "(^|\n)[^ \n][^ \n]*\\." suite_lines "${listing}")
  set(suites "")
  foreach(line IN LISTS suite_lines)
    string(STRIP "${line}" line)
    string(REGEX REPLACE "\\.$" "" suite "${line}")
    list(APPEND suites "${suite}")
  endforeach()
  file(WRITE "${list_file}" "${suites}")
endif()
file(READ "${list_file}" suites)
foreach(suite IN LISTS suites)
  add_test("${suite}" "${exe}" "--gtest_filter=${suite}.*")
  set_tests_properties("${suite}" PROPERTIES WORKING_DIRECTORY "${working_dir}")
  if(labels)
    set_tests_properties("${suite}" PROPERTIES LABELS "${labels}")
  endif()
  if(locks)
    set_tests_properties("${suite}" PROPERTIES RESOURCE_LOCK "${locks}")
  endif()
  if(environment)
    set_tests_properties("${suite}" PROPERTIES ENVIRONMENT "${environment}")
  endif()
endforeach()
