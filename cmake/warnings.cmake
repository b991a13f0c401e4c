# Warnings are errors for our own targets; third-party headers come in as system includes.
add_library(larkspan_warnings INTERFACE)
target_compile_options(larkspan_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Werror -Wshadow -Wconversion -Wno-sign-conversion
  -Wnon-virtual-dtor -Wold-style-cast -Woverloaded-virtual -Wimplicit-fallthrough)
