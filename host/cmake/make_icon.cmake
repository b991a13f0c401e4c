# Renders SVG at the six icon sizes and packs them, as 32-bit images, into ICO.
# Run with -DRSVG=... -DCONVERT=... -DSVG=... -DICO=... -DWORK_DIR=...
set(sizes 16 32 48 64 128 256)
file(MAKE_DIRECTORY ${WORK_DIR})
set(images)
foreach(size ${sizes})
  set(png ${WORK_DIR}/mark-${size}.png)
  execute_process(COMMAND ${RSVG} --width=${size} --height=${size} --keep-aspect-ratio
                          --output=${png} ${SVG}
                  RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "rsvg-convert failed on ${SVG} at ${size} px")
  endif()
  list(APPEND images PNG32:${png})
endforeach()
execute_process(COMMAND ${CONVERT} ${images} ${ICO} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "convert could not write ${ICO}")
endif()
