# The host's third-party code for the Windows cross build. Debian has no mingw packages of
# Brotli or of the header-only cpp-httplib (its Linux package is a split library), so both come
# from Debian's source packages, fetched once into the build folder and compiled here.
set(host_sources_dir ${CMAKE_BINARY_DIR}/third_party/src)
execute_process(
  COMMAND ${PROJECT_SOURCE_DIR}/scripts/fetch-windows-sources.sh ${host_sources_dir}
          brotli cpp-httplib
  RESULT_VARIABLE fetch_result)
if(NOT fetch_result EQUAL 0)
  message(FATAL_ERROR "cannot fetch the Brotli and cpp-httplib sources: run scripts/bootstrap.sh")
endif()

# Only httplib.h is exposed, not the rest of the source tree.
set(host_httplib_include ${CMAKE_BINARY_DIR}/third_party/httplib-include)
file(MAKE_DIRECTORY ${host_httplib_include})
configure_file(${host_sources_dir}/cpp-httplib/httplib.h ${host_httplib_include}/httplib.h COPYONLY)
add_library(host_httplib INTERFACE)
target_include_directories(host_httplib SYSTEM INTERFACE ${host_httplib_include})
target_link_libraries(host_httplib INTERFACE ws2_32)

# The decoder half of Brotli; the encoder only runs at build time, on the build machine.
set(brotli_dir ${host_sources_dir}/brotli/c)
file(GLOB brotli_decoder_sources ${brotli_dir}/common/*.c ${brotli_dir}/dec/*.c)
add_library(host_brotli_decoder STATIC ${brotli_decoder_sources})
target_include_directories(host_brotli_decoder SYSTEM PUBLIC ${brotli_dir}/include)
set_target_properties(host_brotli_decoder PROPERTIES C_STANDARD 99)
