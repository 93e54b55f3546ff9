// A stand-in for a running game client on every platform: sleeps for the seconds given as its
// first argument. Tests copy it under game-like names and look for it in the process list.
#include <chrono>
#include <cstdlib>
#include <thread>

int main(int argc, char *argv[])
{
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 30;
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    return 0;
}
