#include "KelmarCore/BundledHeadphoneProfiles.hpp"

namespace kelmar {

namespace {

using Kind = ParametricFilter::Kind;

std::vector<HeadphoneProfile> bundledProfiles()
{
    return {
        HeadphoneProfile{"builtin-airpods-pro-2",
                         "Apple AirPods Pro 2",
                         -1.2,
                         {{Kind::lowShelf, 105, 0.7, 0.7},
                          {Kind::peaking, 134, -1.2, 0.55},
                          {Kind::peaking, 3660, 1.1, 2.57},
                          {Kind::peaking, 5354, -1.5, 4.32},
                          {Kind::highShelf, 10000, 0.6, 0.7}}},
        HeadphoneProfile{"builtin-airpods-max",
                         "Apple AirPods Max",
                         -2.6,
                         {{Kind::lowShelf, 105, 2.0, 0.7},
                          {Kind::peaking, 727, -1.7, 1.24},
                          {Kind::peaking, 3269, -2.0, 2.7},
                          {Kind::peaking, 6320, 1.6, 3.36},
                          {Kind::highShelf, 10000, 1.0, 0.7}}},
        HeadphoneProfile{"builtin-sony-wh1000xm5",
                         "Sony WH-1000XM5",
                         -5.6,
                         {{Kind::lowShelf, 105, -4.6, 0.7},
                          {Kind::peaking, 240, -2.2, 0.61},
                          {Kind::peaking, 1502, 1.6, 1.4},
                          {Kind::peaking, 4131, 3.2, 1.68},
                          {Kind::highShelf, 10000, -1.2, 0.7}}},
    };
}

} // namespace

const std::vector<HeadphoneProfile>& BundledHeadphoneProfiles::all()
{
    static const std::vector<HeadphoneProfile> profiles = bundledProfiles();
    return profiles;
}

} // namespace kelmar
