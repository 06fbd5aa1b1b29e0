# The shell completions of completion/, each skipped where its shell is not
# installed. Included from tests/CMakeLists.txt for the native build.
add_test(NAME completion
  COMMAND Python3::Interpreter -m unittest -v test_completion
  WORKING_DIRECTORY ${CMAKE_CURRENT_LIST_DIR})
set_tests_properties(completion PROPERTIES
  ENVIRONMENT "COMPLETION_DIR=${PROJECT_SOURCE_DIR}/completion;PYTHONDONTWRITEBYTECODE=1"
  TIMEOUT 300)
