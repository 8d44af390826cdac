LDmicro0.1
MICRO=Atmel AVR ATmega328 28-PDIP
CYCLE=10000 us at Timer1, YPlcCycleDuty:0
CRYSTAL=16000000 Hz
BAUD=2400 Hz

IO LIST
    Ygreen at 17
    Yred at 19
    Ywalk at 16
    Yyellow at 18
END

PROGRAM
RUNG
    COMMENT Semaforo: verde 3 s, amarillo 1 s, rojo 2 s;\r\nluz de peatones 1 s mas que el rojo
END
RUNG
    PARALLEL
        SERIES
            EQU Cphase 0
            TON Tgreen 3000000
        END
        SERIES
            EQU Cphase 1
            TON Tyellow 1000000
        END
        SERIES
            EQU Cphase 2
            TON Tred 2000000
        END
    END
    COIL Rstep 0 0 0
END
RUNG
    CONTACTS Rstep 0
    CTC Cphase 2
END
RUNG
    EQU Cphase 0
    COIL Ygreen 0 0 0
END
RUNG
    EQU Cphase 1
    COIL Yyellow 0 0 0
END
RUNG
    GEQ Cphase 2
    PARALLEL
        COIL Yred 0 0 0
        SERIES
            TOF Twalk 1000000
            COIL Ywalk 0 0 0
        END
    END
END
