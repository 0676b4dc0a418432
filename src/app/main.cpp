#include "app/app_main.h"

int main(int argc, char** argv) { return zv::zorvikMain(argc, argv); }
