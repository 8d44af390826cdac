#include "app/studio_app.h"

int main(int argc, char** argv)
{
    return kivo::run(argc, argv);
}
