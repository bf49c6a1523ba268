/*
 * Entry point: passes the arguments on and returns the application's exit code.
 */
#include "app/application.h"

int main(int argc, char** argv) {
    return quillora::run_application(argc, argv);
}
