// Entry point; the start-up sequence lands here with the application logic.
#include <cstdio>

int main() {
    std::fputs("nimbrelwin: not built yet\n", stderr);
    return 1;
}
