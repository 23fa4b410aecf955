// The executable's entry: everything happens in run, which does not return.
#include "platform/linux/run.h"

int main(int argc, char** argv) {
  mb::platform::run(argc, argv);
}
