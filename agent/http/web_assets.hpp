// The page files of web/, built into the agent byte for byte (see cmake/embed_files.cmake).
// The tree is flat and carries no modification times.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace lirvano {

// File name without folder ("index.html", "app.js", ...) to the file's content. The views
// point into static storage and stay valid for the life of the process.
const std::map<std::string, std::string_view>& webAssets();

}  // namespace lirvano
