# Fails when a header of HEADERS_DIR names a JSON type. The records that cross into that
# layer are typed; the page's JSON is read into them at the service's edge, so no header of
# the layer has a reason to mention one. Run at build time (the header list's dependency),
# so an edit that brings one back fails the next build.
file(GLOB headers "${HEADERS_DIR}/*.h")
foreach(header IN LISTS headers)
  file(STRINGS "${header}" hits REGEX "nlohmann|json")
  if(hits)
    message(FATAL_ERROR "${header} names a JSON type; take a typed record instead:\n${hits}")
  endif()
endforeach()
file(TOUCH "${STAMP}")
