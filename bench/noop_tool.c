// SPDX-License-Identifier: BSD-2-Clause
/* The tool at the end of a measured hand-off: it only returns, so that the
   time measured is the wrapper's. */
int main(void) {
    return 0;
}
