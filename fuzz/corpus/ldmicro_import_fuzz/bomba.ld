LDmicro0.1
MICRO=Atmel AVR ATmega328 28-PDIP
CYCLE=10000 us
CRYSTAL=16000000 Hz
BAUD=2400 Hz
COMPILED=C:\Proyectos\Bomba_pequeña.hex

IO LIST
    Xarranque at 2
    Xparo at 3
    Ybomba at 13
    Ralarma at 0
END

PROGRAM
RUNG
    COMMENT Marcha/paro de la bomba pequeña
    CONTACTS Xarranque 0
    CONTACTS Xparo 1
    COIL Ybomba 0 0 0
END
RUNG
    CONTACTS Ybomba 0
    SHORT
    CONTACTS Rmarcha 0
    TON Tretardo 1500000
    COIL Ralarma 0 1 0
END
RUNG
    PARALLEL
        SERIES
            CONTACTS Xarranque 0
            CONTACTS Rmarcha 0
        END
        CONTACTS Ybomba 0
    END
    COIL Yluz 0 0 0
END
RUNG
    CONTACTS Ralarma 0
    TOF Tapagado 2500
    COIL Ybomba 0 0 1
    COIL Xaux 1 0 0
END
