// SPDX-License-Identifier: BSD-2-Clause
/* Lists libtool's table of preloaded symbols (what -dlpreopen adds; libltdl's
 * lt_dlsym would search it) and succeeds when parts_compute is there. */
#include <stdio.h>
#include <string.h>

struct preloaded_symbol {
    const char *name;
    void *address;
};
extern const struct preloaded_symbol lt__PROGRAM__LTX_preloaded_symbols[];

int main(void) {
    int found = 0;
    for (const struct preloaded_symbol *s = lt__PROGRAM__LTX_preloaded_symbols; s->name; s++) {
        printf("%s\n", s->name);
        if (strcmp(s->name, "parts_compute") == 0 && s->address)
            found = 1;
    }
    return found ? 0 : 1;
}
