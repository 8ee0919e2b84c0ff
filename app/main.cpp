// The program's entry: the zone offset is settled before the run begins.
#include "app/run.h"

int main(int argc, char** argv) {
    zoneOffsetWest = determineZoneOffset(platform::environment("TZ"));
    runProgram(argc, argv);
}
