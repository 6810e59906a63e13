// Where the program's shipped data lives.
#pragma once

#include <string>

// The data folder, ending in '/': "share/vantello/" beside the folder of the
// running program, which holds both in the build tree (<build>/bin and
// <build>/share/vantello) and under the install prefix (<prefix>/bin and
// <prefix>/share/vantello). The environment variable VANTELLO_DATA_DIR, when
// set and not empty, names another folder instead.
std::string ResourceFolder();

// The folder of the profile and menu files, ending in '/'.
std::string ProfileFolder();
