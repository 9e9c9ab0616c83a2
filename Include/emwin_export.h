#pragma once
// Marks the symbols that a shared library (libravlin.so, libkobrel.so)
// exports; everything else is hidden.
#define EMWIN_EXPORT __attribute__((visibility("default")))
