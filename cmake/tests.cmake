# Registers a gtest program's tests with ctest: one entry per test by default, or, with
# LARKSPAN_TEST_SHARDS set, that many entries that split the tests between them. Under the
# sanitizers a process start costs about half a second, so a few hundred one-test processes
# cost more than the tests themselves.
set(LARKSPAN_TEST_SHARDS 0 CACHE STRING "Run each gtest program as this many shards (0: one entry per test)")

function(larkspan_gtests target)
  # Test files keep helpers of the same names in their own files.
  set_target_properties(${target} PROPERTIES UNITY_BUILD OFF)
  if(LARKSPAN_TEST_SHARDS GREATER 0)
    math(EXPR last "${LARKSPAN_TEST_SHARDS} - 1")
    foreach(index RANGE ${last})
      add_test(NAME ${target}.shard${index} COMMAND ${target} --gtest_brief=1)
      set_tests_properties(${target}.shard${index} PROPERTIES ENVIRONMENT
        "GTEST_TOTAL_SHARDS=${LARKSPAN_TEST_SHARDS};GTEST_SHARD_INDEX=${index}")
    endforeach()
  else()
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60)
  endif()
endfunction()
