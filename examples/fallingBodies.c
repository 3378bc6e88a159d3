/* A small host of the engine. It grows into bodies falling on a floor as the engine lands;
 * for now it reports what the library says of itself and its memory figures. */
#include "tolvax.h"

#include <stdio.h>

int main(void)
{
    printf("Tolvax version %d, %d-byte reals\n", TolvaxWorldGetVersion(), TolvaxWorldFloatSize());
    printf("memory in use: %d bytes\n", TolvaxGetMemoryUsed());
    return 0;
}
