/* A C99 host: the public header compiles as C and the shared library answers on its own. */
#include "tolvax.h"

#include <stdio.h>

int main(void)
{
    if (TolvaxWorldGetVersion() != 300 || TolvaxWorldFloatSize() != 4)
    {
        printf("unexpected version or float size\n");
        return 1;
    }
    if (TolvaxGetMemoryUsed() != 0)
    {
        printf("memory in use before any world\n");
        return 1;
    }
    return 0;
}
