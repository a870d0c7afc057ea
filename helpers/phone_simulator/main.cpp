// corvane-phone-sim: a simulated phone on the BLE helper stand-in's socket.
//   corvane-phone-sim <socket> [device id] [name]
// Every line it reads on its standard input goes to the helper as the phone's
// line (a JSON object such as {"type":"cmd","payload_b64":…}); every line the
// desktop sends to the phone is printed on its standard output.
#include <chrono>
#include <iostream>
#include <string>
#include <thread>

#include "phone_link.h"

int main(int argc, char** argv)
{
    using namespace std::chrono_literals;
    if (argc < 2) {
        std::cerr << "usage: corvane-phone-sim <socket> [device id] [name]\n";
        return 2;
    }
    corvane::phone_sim::PhoneIdentity phone;
    if (argc > 2) phone.device_id = argv[2];
    if (argc > 3) phone.name = argv[3];
    auto link = corvane::phone_sim::PhoneLink::connect(argv[1], phone, std::chrono::steady_clock::now() + 10s);
    if (!link) {
        std::cerr << link.error() << "\n";
        return 1;
    }
    std::thread printer([&link] {
        while (auto line = link->next_line(std::chrono::steady_clock::now() + 24h)) std::cout << line->dump() << std::endl;
        std::exit(0);
    });
    printer.detach();
    for (std::string line; std::getline(std::cin, line);) {
        auto parsed = nlohmann::json::parse(line, nullptr, false);
        if (!parsed.is_object() || !link->send_line(parsed)) std::cerr << "not sent: " << line << "\n";
    }
    link->close();
    return 0;
}
