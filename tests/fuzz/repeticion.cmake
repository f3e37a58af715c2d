# In the normal build, each fuzzer's corpus (its seeds and every input that once failed) is replayed
# once as a test: the fuzzer's own file linked with a small driver in place of libFuzzer.
include(${CMAKE_CURRENT_LIST_DIR}/objetivos.cmake)
add_library(kuvo_repetir OBJECT ${CMAKE_CURRENT_LIST_DIR}/repetir.cpp ${CMAKE_CURRENT_LIST_DIR}/fuzz.cpp)
target_link_libraries(kuvo_repetir PUBLIC kuvo_app)
target_include_directories(kuvo_repetir PUBLIC ${CMAKE_CURRENT_LIST_DIR})
# Like the tests' own code, built without optimisation: it only calls the product.
target_compile_options(kuvo_repetir PUBLIC -O0)
foreach(nombre IN LISTS KUVO_FUZZERS)
  add_executable(fuzz_${nombre} ${CMAKE_CURRENT_LIST_DIR}/${nombre}.cpp)
  target_link_libraries(fuzz_${nombre} PRIVATE kuvo_repetir)
  add_test(NAME Fuzz.${nombre} COMMAND fuzz_${nombre} ${CMAKE_CURRENT_LIST_DIR}/${nombre})
  set_tests_properties(Fuzz.${nombre} PROPERTIES TIMEOUT 300)
endforeach()
