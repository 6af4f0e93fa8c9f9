/*
 * Returns a constant, inline so that several sources can include it.
 */
#pragma once

inline int Low() {
    return 1;
}
