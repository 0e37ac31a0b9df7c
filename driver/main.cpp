#include "driver/wrapper.h"

int main(int argc, char** argv) {
    return zarn::wrapper_main(argc, argv);
}
