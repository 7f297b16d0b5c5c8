#pragma once

#include "app/UpdaterState.h"

#include <string>

// Where the updater keeps its files. The per-user data folder is the XDG
// data home followed by "/Corvane/OrvaBSL", created with its parents; when
// that cannot be had, the folder of the executable itself (with its trailing
// "/") is used and no sub-folder is made.
std::string AppDataFolder();

// The folder of the running executable, with a trailing "/".
std::string ExecutableFolder();

// The window caption of this build: the instrument name + " Firmware Updater".
std::string WindowCaption(const std::string& instrumentName);

// The diagnostic log: folder + "/" + caption + ".errors.txt". A folder that
// already ends in "/" gets no second one.
std::string ErrorFilePathFor(const std::string& folder, const std::string& caption);

// The settings file of an update in progress: folder + "/" + the
// instrument's name + ".settings.txt" (no second "/" after one that ends
// the folder).
std::string SettingsFilePathFor(const std::string& folder, const std::string& instrumentName);

// The settings file of the updater's next run: in the app-data folder, named
// after the instrument and, when the run has a tag of its own (one port of
// several updated at once), the instrument's name + "." + the tag; a tag too
// long for a file name is cut and ends in "~" and a hash of the whole tag.
std::string SettingsFilePathOf(const UpdaterState& state);

// The tag of a port's own settings file: the port's base name for a port
// of the system (/dev/ttyUSB0: "ttyUSB0"), which no other port shares; any
// other path (a link in a folder of the operator's, a by-id name) adds a
// hash of the whole path, so that two ports never share a file
// ("port~1a2b3c4d").
std::string SettingsTagOfPort(const std::string& port);

// Creates a folder and any missing parents. True when it exists afterwards.
bool MakeFolders(const std::string& path);
