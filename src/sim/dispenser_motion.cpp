// The card's movement in the dispenser: dispense, capture and reset start a movement that ends
// after its time, and its end decides where the card stands and what the last outcome was.

#include "sim/dispenser_model.h"

#include <algorithm>

namespace k7::sim {

bool DispenserModel::stuckMovement() const {
    return options_.faults.stuck && movement_ && movement_->kind != Movement::Kind::Reset;
}

void DispenserModel::startDispense(char digit, Micros at) {
    if (movement_) {
        return;  // busy: the card keeps moving where it was going
    }
    CardPlace target = CardPlace::None;
    switch (digit) {
        case '1':
            target = CardPlace::AtSensor3;
            break;
        case '6':
            target = CardPlace::AtSensor2;
            break;
        case '2':
            target = CardPlace::PastSensor3;
            break;
        case '7':
            target = CardPlace::AtSensor1;
            break;
        case '3':
            target = CardPlace::PastSensor2;
            break;
        case '4':
            target = CardPlace::AtDoor;
            break;
        default:
            target = CardPlace::None;  // "0": pushed out of the door
            break;
    }
    Movement movement{Movement::Kind::Dispense, at + options_.timings.dispenseTime, target};
    if (place_ != CardPlace::None) {
        // The card already in the path moves on; nothing is fed from the stacker.
        movement_ = movement;
        return;
    }
    const DispenserFaults& faults = options_.faults;
    ++dispenseAttempts_;
    movement.newCard = true;
    if (jamStacker_ != 0) {
        movement.fails = true;
        movement.failStacker = jamStacker_;
    } else if (stackerEmpty()) {
        movement.fails = true;
    } else if (faults.jam) {
        movement.fails = true;
        movement.failStacker = faults.jamCode == '3' ? '3' : '2';
    } else if (faults.overlap) {
        movement.fails = true;
        movement.failStacker = '4';
    } else if (faults.failEvery > 0 && dispenseAttempts_ % faults.failEvery == 0) {
        movement.fails = true;  // a misfeed: the card stays in the stacker
    }
    if (movement.failStacker != 0 && jamStacker_ == 0) {
        const int stuck = std::min(movement.failStacker == '4' ? 2 : 1, cards_);
        cards_ -= stuck;
        jammedCards_ += stuck;
    }
    if (!movement.fails) {
        --cards_;
    }
    movement_ = movement;
}

void DispenserModel::startCapture(Micros at) {
    if (movement_) {
        return;
    }
    Movement movement{Movement::Kind::Capture, at + options_.timings.captureTime};
    movement.fails =
        place_ == CardPlace::None || options_.faults.captureError || alarmCode() == '1';
    movement_ = movement;
}

void DispenserModel::startReset(Micros at) {
    if (movement_) {
        // Whatever was moving ends up in the bin.
        const bool fedCard = movement_->newCard && !movement_->fails;
        if (movement_->kind != Movement::Kind::Reset && (fedCard || place_ != CardPlace::None)) {
            ++binCards_;
            place_ = CardPlace::None;
        }
        movement_.reset();
    }
    binCards_ += jammedCards_;
    jammedCards_ = 0;
    jamStacker_ = 0;
    lastOutcome_ = '0';
    movement_ = Movement{Movement::Kind::Reset, at + options_.timings.resetTime};
}

void DispenserModel::finishMovement() {
    const Movement movement = *movement_;
    movement_.reset();
    switch (movement.kind) {
        case Movement::Kind::Dispense:
            if (movement.fails) {
                lastOutcome_ = '2';
                if (movement.failStacker != 0) {
                    jamStacker_ = movement.failStacker;
                }
            } else {
                lastOutcome_ = '0';
                place_ = movement.target;
                if (place_ == CardPlace::None) {
                    ++cardsDispensedOut_;
                }
            }
            return;
        case Movement::Kind::Capture:
            if (movement.fails) {
                lastOutcome_ = '1';
            } else {
                lastOutcome_ = '0';
                place_ = CardPlace::None;
                ++binCards_;
                ++cardsCaptured_;
            }
            return;
        case Movement::Kind::Reset:
            return;
    }
}

}  // namespace k7::sim
