// The language of Quillet's texts and dialog layouts. Both are held in the resources in a German
// and an English copy; they are chosen by the language the user configured for the maker's client,
// not by whatever locale the calling thread happens to have.
#pragma once
#include "afx.h"

// ZARVO.INI, section "COMMON", key "Language" (at most three characters, default "GER"): "GER" in
// any case is German (1031), every other value English (1033).
LANGID ConfiguredLanguage();

// Makes the configured language the one the framework loads dialogs and pages in, for every
// thread, and returns it. Each dialog calls it when it is constructed, so that a language changed
// in ZARVO.INI takes effect with the next dialog.
LANGID UseConfiguredLanguage();

// String `id` of the program's string table in the configured language; the other copy when this
// one lacks it; an empty text when neither has it.
CString LoadUiString(UINT id);

// Reads ZARVO.INI [COMMON] Language (default "GER", at most three characters) and sets the calling
// thread's language in the UI library: "GER" in any case is German, anything else English. Every
// thread that shows texts runs it first. Returns the code it set.
const char* SetThreadLanguage();
