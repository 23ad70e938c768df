/* A plug-in with faults planted for lv2lint to find, so that a clean lint
 * of the real bundle is known to mean something: its run allocates and
 * makes a system call, and its library exports a symbol beside
 * lv2_descriptor.  It is otherwise a correct plug-in with one control
 * output.  Built with -fno-builtin, so that the compiler keeps the
 * allocation that nothing reads. */
#include <lv2/core/lv2.h>

#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

typedef struct {
    float* out;
} Planted;

/* Exported beside lv2_descriptor (the library is built without hidden
 * visibility): a planted fault. */
int planted_extra_symbol = 1;

static LV2_Handle instantiate(const LV2_Descriptor* d, double rate, const char* path,
                              const LV2_Feature* const* features) {
    (void)d, (void)rate, (void)path, (void)features;
    return calloc(1, sizeof(Planted));
}

static void connect_port(LV2_Handle h, uint32_t port, void* data) {
    if (port == 0) {
        ((Planted*)h)->out = (float*)data;
    }
}

static void run(LV2_Handle h, uint32_t n) {
    Planted* p = (Planted*)h;
    char* scratch = malloc(n + 1); /* an allocation in run: a planted fault */
    const long parent = syscall(SYS_getppid); /* a system call in run: another */
    if (p->out) {
        *p->out = scratch && parent > 0 ? 1.0f : 0.0f;
    }
    free(scratch);
}

static void cleanup(LV2_Handle h) { free(h); }

static const LV2_Descriptor descriptor = {
    "urn:quorvel-test:lv2lint-planted", instantiate, connect_port, NULL, run, NULL, cleanup, NULL,
};

LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) {
    return index == 0 ? &descriptor : NULL;
}
