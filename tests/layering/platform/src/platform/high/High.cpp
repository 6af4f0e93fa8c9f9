/*
 * Adds one to the lower layer's result, so High() returns 2.
 */
#include "platform/low/Low.h"

int High() {
    return Low() + 1;
}
