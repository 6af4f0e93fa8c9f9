#pragma once

#include <cstddef>
#include <string>

namespace lumora::tools {

// One file of the manager's page, built into the backend.
struct ManagerPage {
    const char* text = "";
    std::size_t size = 0;
    const char* type = "text/plain";
};

// index.html, manage.js or manage.css; an empty page for any other name.
ManagerPage ManagerPageFile(const std::string& name);

} // namespace lumora::tools
