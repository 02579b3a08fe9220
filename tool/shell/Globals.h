// Process-wide values of MovraTools.
#pragma once

#include "tool/common/ControllerText.h"
#include "tool/common/FileDialog.h"

#include <QString>

class Movra;

// The one open controller; null while offline. Connecting and going offline replace it,
// main deletes what is left at exit.
extern Movra* currentController;

// Folder in which the file dialogs open.
extern QString defaultFolder;

// Start of a statement for the editor's highlighter: start of text or ";", then blanks.
extern const QString statementStartPattern;

namespace MovraToolsVersion {
inline constexpr const char* program = "1.6.4.578";
inline constexpr const char* buildStamp = "May 15 2015 09:20:58";
} // namespace MovraToolsVersion

// Where the about box, option help and help menu point; the maker's web host.
namespace MovraToolsLinks {
inline constexpr const char* organisationDomain = "movra.example.com";
inline constexpr const char* homePage = "https://www.movra.example.com/";
inline constexpr const char* firmName = "Movra Motion Control";
inline constexpr const char* telephone = "+1 555 0100";
inline constexpr const char* productPage = "https://www.movra.example.com/software/movratools.html";
inline constexpr const char* libraryManualPage = "https://www.movra.example.com/software/movra-library.html";
inline constexpr const char* qtMakerSite = "https://www.qt.io/";
inline constexpr const char* feedbackHost = "https://www.movra.example.com";
inline constexpr const char* supportAddress = "support@movra.example.com";
} // namespace MovraToolsLinks

// The shell's file dialogs go through this one function so that tests can answer them; the window
// hands it to the data views it makes.
extern FileDialogFunction fileDialog;
