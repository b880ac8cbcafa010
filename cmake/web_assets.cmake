# embed_web_files(<target>): compiles the page files (web/*) into <target>, for
# webAssets() of agent/http/web_assets.hpp. Editing or adding a page file rebuilds the source;
# hidden and underscore files (editor leftovers) stay out.
function(embed_web_files target)
  file(GLOB web_files LIST_DIRECTORIES false CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/web/*)
  list(FILTER web_files EXCLUDE REGEX "/[._][^/]*$")
  set(web_assets_source ${CMAKE_CURRENT_BINARY_DIR}/web_assets.cpp)
  add_custom_command(OUTPUT ${web_assets_source}
    COMMAND ${CMAKE_COMMAND} -DOUTPUT=${web_assets_source} "-DINPUTS=${web_files}"
            -P ${PROJECT_SOURCE_DIR}/cmake/embed_files.cmake
    DEPENDS ${web_files} ${PROJECT_SOURCE_DIR}/cmake/embed_files.cmake
    COMMENT "Embedding the web files"
    VERBATIM)
  target_sources(${target} PRIVATE ${web_assets_source})
endfunction()
