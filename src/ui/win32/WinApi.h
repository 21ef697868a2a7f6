#pragma once
// The Windows API for the window's sources. Its headers define as macros some names that
// ui/CListCtrlEx.h declares as constants of the same value, so that header comes first.
// Include this after every other header of the program.

#include "ui/CListCtrlEx.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <commctrl.h>
#include <commdlg.h>
#include <uxtheme.h>
