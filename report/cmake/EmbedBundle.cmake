# cmake -DPAGE=page.html -DSTYLE=report.css -DSCRIPT=report.js -DOUTPUT=ReportBundle.cpp -P EmbedBundle.cmake
# Writes the source that defines vlm::report::bundle (report/ReportBundle.h) with the three
# texts as raw string literals; -DNAMESPACE=x -DHEADER=report/X.h for another page's bundle.
set(delimiter "vlmbundle")
if(NOT NAMESPACE)
  set(NAMESPACE bundle)
endif()
if(NOT HEADER)
  set(HEADER report/ReportBundle.h)
endif()
file(WRITE "${OUTPUT}.tmp"
  "// Generated from report/web/ by report/cmake/EmbedBundle.cmake; do not edit.\n"
  "#include \"${HEADER}\"\n\nnamespace vlm::report::${NAMESPACE} {\n\n"
  "const bool available = true;\n")
foreach(pair "page;${PAGE}" "style;${STYLE}" "script;${SCRIPT}")
  list(GET pair 0 name)
  list(GET pair 1 file)
  file(READ "${file}" text)
  string(FIND "${text}" ")${delimiter}\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "${file} contains the raw string delimiter ${delimiter}")
  endif()
  if(NOT name STREQUAL "page")
    string(FIND "${text}" "</script" closes)
    if(NOT closes EQUAL -1)
      message(FATAL_ERROR "${file} contains </script, which would end the page's script early")
    endif()
  endif()
  string(LENGTH "${text}" size)
  file(APPEND "${OUTPUT}.tmp"
    "// ${size} characters\nconst std::string_view ${name} = R\"${delimiter}(${text})${delimiter}\";\n")
endforeach()
file(APPEND "${OUTPUT}.tmp" "\n}  // namespace vlm::report::${NAMESPACE}\n")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
