// The benchmark's baseline: the least a PC/SC client can do, holding one context and sleeping.
#include <winscard.h>

#include <unistd.h>

#include <cstdio>

int main()
{
    SCARDCONTEXT context = 0;
    const LONG result = SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context);
    if (result != SCARD_S_SUCCESS) {
        std::fprintf(stderr, "no context: 0x%lX\n", static_cast<long>(result));
        return 1;
    }
    for (;;) {
        pause();
    }
}
