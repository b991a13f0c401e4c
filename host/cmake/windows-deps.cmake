# The host's third-party code for the Windows cross build. Debian has no mingw package of
# Brotli, so it comes from Debian's source package, fetched once into the build folder and
# compiled here.
set(host_sources_dir ${CMAKE_BINARY_DIR}/third_party/src)
execute_process(
  COMMAND ${PROJECT_SOURCE_DIR}/scripts/fetch-windows-sources.sh ${host_sources_dir} brotli
  RESULT_VARIABLE fetch_result)
if(NOT fetch_result EQUAL 0)
  message(FATAL_ERROR "cannot fetch the Brotli sources: run scripts/bootstrap.sh")
endif()

# Boost.Asio and Boost.Beast are header-only; cmake/windows-deps.cmake exposes Debian's headers.
add_library(host_boost INTERFACE)
target_link_libraries(host_boost INTERFACE larkspan_header_libraries)
target_compile_definitions(host_boost INTERFACE _WIN32_WINNT=0x0A00)

# The decoder half of Brotli; the encoder only runs at build time, on the build machine.
set(brotli_dir ${host_sources_dir}/brotli/c)
file(GLOB brotli_decoder_sources ${brotli_dir}/common/*.c ${brotli_dir}/dec/*.c)
add_library(host_brotli_decoder STATIC ${brotli_decoder_sources})
target_include_directories(host_brotli_decoder SYSTEM PUBLIC ${brotli_dir}/include)
set_target_properties(host_brotli_decoder PROPERTIES C_STANDARD 99)
