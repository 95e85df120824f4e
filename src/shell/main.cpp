#include <cstdio>

#include "base/version.h"

int main() {
  std::printf("Vellumo %.*s\n", static_cast<int>(vellumo::app_version().size()),
              vellumo::app_version().data());
  return 0;
}
