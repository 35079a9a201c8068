// kerfly_chart TRACE OUT.html: the timeline chart of a run from its trace.
#include <iostream>
#include <string>

#include "app/chart.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: kerfly_chart TRACE OUT.html\n";
        return 2;
    }
    std::string error;
    if (!kerfly::app::write_chart(argv[1], argv[2], argv[1], error)) {
        std::cerr << "kerfly_chart: " << error << "\n";
        return 2;
    }
    return 0;
}
