<?php
$config = [
    'admin' => ['core:AdminPassword'],
    'default-sp' => [
        'saml:SP',
        'entityID' => 'http://svc.example/simplesaml/module.php/saml/sp/metadata.php/default-sp',
        'idp' => 'http://idp.example/simplesaml/saml2/idp/metadata.php',
    ],
];
