// Translation unit of the shared library libravlin.so. The exported
// interface is CEMWINDemod (Ravlin/EMWINDemod.h, defined in EMWINDemod.cpp
// beside this file) and the log object tarvel_log; ravlin.map keeps
// everything else local.
