#include "main/demo_driver.h"

int main() { return 0; }
